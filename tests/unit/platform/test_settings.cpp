// Settings: ODBC.INI and ODBCINST.INI through the installer library against private files, the
// driver's own settings file for the mapped names, and plain INI files.
#include "platformtest.h"
#include "xuinifil.h"

#include <odbcinst.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Checks reading and writing of settings whose file name decides where they live: ODBC.INI and
// ODBCINST.INI go through the installer library, mapped names go to sections of the driver's own
// settings file, and other names are plain INI files. An environment object points the process at
// private files before the first test, and each test starts by restoring their content. Writes are
// often checked on disk with slurp() as well as through the read call. Return values depend on the
// route: 0 means success for mapped names, but 1 does for plain files.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the caller goes on. Old content is replaced.
void spit(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The installer reads its environment once, so the private files are set up before any test.
class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("ODBCINI", dir.file("user-odbc.ini").c_str(), 1);
        setenv("ODBCSYSINI", dir.path.c_str(), 1);
        setenv(XU_SETTINGS_FILE_ENV, dir.file("own/settings.ini").c_str(), 1);
        reset();
    }
    // BothDsn is in the user file and the system file with different hosts, so a test can tell
    // which of them was used. The driver's own settings file is removed, not emptied, so each test
    // also starts without one.
    void reset() {
        spit(dir.file("user-odbc.ini"), "[UserDsn]\nDriver=Greenplum\nHost=user.example\n"
                                        "[BothDsn]\nDriver=Greenplum\nHost=user-both\n");
        spit(dir.file("odbc.ini"), "[SysDsn]\nDriver=Greenplum\nHost=system.example\nPort=5432\n"
                                   "[BothDsn]\nDriver=Greenplum\nHost=system-both\n");
        spit(dir.file("odbcinst.ini"),
             "[Greenplum]\nDriver=/opt/kv/kvgplm27.so\nHelpRootDirectory=/opt/kv/help\n");
        std::remove(dir.file("own/settings.ini").c_str());
    }
    // Lives as long as the environment object, so the private files are there for all tests.
    ScratchDir dir;
};

// Registered while static objects are initialized, ahead of the test run. The framework takes
// ownership, so this pointer must not be deleted here.
SettingsEnvironment *env =
    static_cast<SettingsEnvironment *>(::testing::AddGlobalTestEnvironment(new SettingsEnvironment));

class SettingsTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        env->reset();
        // The installer keeps this mode for the whole process, so a test that changed it would
        // otherwise affect the next.
        SQLSetConfigMode(ODBC_BOTH_DSN);
    }
    std::string read(const char *section, const char *key, const char *file, const char *def = "dflt") {
        char buf[256];
        size_t n = readProfileString(section, key, def, buf, sizeof buf, file);
        // The returned length must equal the string's. This helper therefore suits single values;
        // name lists hold zero bytes and are read directly.
        EXPECT_EQ(n, std::strlen(buf));
        return std::string(buf, n);
    }
    std::string file(const char *name) { return env->dir.file(name); }
};

TEST_F(SettingsTest, MappingByFileName) {
    struct Case {
        const char *name;
        int result;
        XuRegistryRoot root;
        const char *key;
    };
    // A leading folder is dropped, with either kind of slash, and the rest must equal a listed
    // name exactly, including its case. That is why "odbcinst.ini" and "INST.INI" are plain files.
    // Keys end with a backslash so that a section name can be added directly.
    const Case cases[] = {
        {"ODBC.INI", XU_PROFILE_ODBC_INI, XU_HKEY_CURRENT_USER, "SOFTWARE\\ODBC\\ODBC.INI\\"},
        {"ODBCINST.INI", XU_PROFILE_ODBCINST, XU_HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBCINST.INI\\"},
        {"C:\\Windows\\ODBCINST.INI", XU_PROFILE_ODBCINST, XU_HKEY_LOCAL_MACHINE,
         "SOFTWARE\\ODBC\\ODBCINST.INI\\"},
        {"/etc/ODBC.INI", XU_PROFILE_ODBC_INI, XU_HKEY_CURRENT_USER, "SOFTWARE\\ODBC\\ODBC.INI\\"},
        {"CONTROL.INI", XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "Control Panel\\"},
        {"KVGPLM27.INI", XU_PROFILE_REGISTRY, XU_HKEY_CURRENT_USER, "SOFTWARE\\KV\\Greenplum\\KVGPLM27\\"},
        {"KVDRIVERS.INI", XU_PROFILE_REGISTRY, XU_HKEY_LOCAL_MACHINE, "SOFTWARE\\KV\\Greenplum\\Drivers\\"},
        {"odbcinst.ini", XU_PROFILE_FILE, XU_ROOT_NONE, ""},
        {"INST.INI", XU_PROFILE_FILE, XU_ROOT_NONE, ""}, // inside a listed name, not at its start
        {"ODBC", XU_PROFILE_FILE, XU_ROOT_NONE, ""},
        {"", XU_PROFILE_FILE, XU_ROOT_NONE, ""},
        {"HKEY_CURRENT_USER\\Software\\Kv", XU_PROFILE_FILE, XU_ROOT_NONE, ""}, // names not accepted
    };
    for (const Case &c : cases) {
        XuRegistryRoot root;
        char key[kXuRegistryKeyMax];
        EXPECT_EQ(mapProfileFile(&root, key, c.name, 0), c.result) << c.name;
        EXPECT_EQ(root, c.root) << c.name;
        EXPECT_STREQ(key, c.key) << c.name;
    }
    XuRegistryRoot root;
    char key[kXuRegistryKeyMax];
    // The last argument 1 allows names that begin with a registry root. The root is split off and
    // the rest gets its closing backslash, so "Software\Kv" becomes "Software\Kv\".
    EXPECT_EQ(mapProfileFile(&root, key, "HKEY_LOCAL_MACHINE\\Software\\Kv", 1), XU_PROFILE_REGISTRY);
    EXPECT_EQ(root, XU_HKEY_LOCAL_MACHINE);
    EXPECT_STREQ(key, "Software\\Kv\\");
    // The wide form takes a wide file name but still fills a narrow key buffer.
    EXPECT_EQ(mapProfileFileW(&root, key, u"CONTROL.INI", 0), XU_PROFILE_REGISTRY);
    EXPECT_EQ(mapProfileFile(&root, key, nullptr, 0), XU_PROFILE_FILE);
}

TEST_F(SettingsTest, ReadsUserAndSystemDataSourcesAndDrivers) {
    EXPECT_EQ(read("UserDsn", "Host", "ODBC.INI"), "user.example");
    EXPECT_EQ(read("SysDsn", "Host", "ODBC.INI"), "system.example");
    EXPECT_EQ(read("BothDsn", "Host", "ODBC.INI"), "user-both"); // the user's comes first
    EXPECT_EQ(read("SysDsn", "Missing", "ODBC.INI"), "dflt");
    EXPECT_EQ(read("NoDsn", "Host", "ODBC.INI"), "dflt");
    EXPECT_EQ(read("Greenplum", "HelpRootDirectory", "ODBCINST.INI"), "/opt/kv/help");
    EXPECT_EQ(read("Greenplum", "Nothing", "ODBCINST.INI"), "dflt");
    char16_t wbuf[64];
    // The size is given in UTF-16 units, and the result counts units without the terminator.
    size_t n = readProfileStringW(u"SysDsn", u"Port", u"", wbuf, 64, u"ODBC.INI");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::u16string(wbuf), u"5432");
    // A value cut to the buffer keeps its terminator.
    char small[5];
    // Five bytes hold "user" and the terminator, so the result is the length stored, 4, and not
    // that of the full value.
    EXPECT_EQ(readProfileString("UserDsn", "Host", "", small, sizeof small, "ODBC.INI"), 4u);
    EXPECT_STREQ(small, "user");
    EXPECT_TRUE(messages().empty());
}

TEST_F(SettingsTest, WritesGoToTheDataSourceThatHasTheSection) {
    struct Case {
        const char *section;
        const char *value;
        const char *fileWithValue;
        const char *fileWithout;
    };
    const Case cases[] = {
        {"SysDsn", "Sys=1", "odbc.ini", "user-odbc.ini"},
        {"UserDsn", "User=2", "user-odbc.ini", "odbc.ini"},
        {"BothDsn", "Both=3", "user-odbc.ini", "odbc.ini"},
    };
    // The target must depend on where the section is, not on the mode the application has chosen,
    // so each section is written under all three modes.
    const UWORD modes[] = {ODBC_BOTH_DSN, ODBC_USER_DSN, ODBC_SYSTEM_DSN};
    for (UWORD mode : modes)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.section) + " mode " + std::to_string(mode));
            env->reset();
            ASSERT_TRUE(SQLSetConfigMode(mode));
            // For "Sys=1" this gives "KSys=1", and the next step cuts it at the equals sign to
            // "KSys". The value itself keeps its equals sign and is easy to find in the file.
            std::string key = std::string("K") + c.value;
            key = key.substr(0, key.find('='));
            writeProfileString(c.section, key.c_str(), c.value, "ODBC.INI");
            // 99 is none of the modes, so a match below means the installer filled it in.
            UWORD after = 99;
            ASSERT_TRUE(SQLGetConfigMode(&after));
            EXPECT_EQ(after, mode); // left as it was
            EXPECT_NE(slurp(file(c.fileWithValue)).find(c.value), std::string::npos);
            EXPECT_EQ(slurp(file(c.fileWithout)).find(c.value), std::string::npos);
        }
    SQLSetConfigMode(ODBC_BOTH_DSN);
    // KSys was written in an earlier round, and the reset before the last case took it away again.
    EXPECT_EQ(read("SysDsn", "KSys", "ODBC.INI"), "dflt"); // that round's files were reset
}

TEST_F(SettingsTest, WideWritesAndDeletesThroughTheInstaller) {
    writeProfileStringW(u"UserDsn", u"Description", u"caf\u00e9 \U0001F600", u"ODBC.INI");
    char16_t wbuf[64];
    readProfileStringW(u"UserDsn", u"Description", u"", wbuf, 64, u"ODBC.INI");
    EXPECT_EQ(std::u16string(wbuf), u"caf\u00e9 \U0001F600");
    // Two units left: the surrogate pair is not split.
    char16_t cut[7];
    // The text has 5 units plus a surrogate pair and needs 8 with its terminator. Of 7 units, 6
    // can hold text, and the sixth would get half of the pair, so the copy stops at 5.
    EXPECT_EQ(readProfileStringW(u"UserDsn", u"Description", u"", cut, 7, u"ODBC.INI"), 5u);
    EXPECT_EQ(std::u16string(cut), u"caf\u00e9 ");
    // A null value deletes the key, so the next read falls back to its default.
    writeProfileString("UserDsn", "Host", nullptr, "ODBC.INI");
    EXPECT_EQ(read("UserDsn", "Host", "ODBC.INI"), "dflt");
    writeProfileString("Greenplum", "Setup", "/opt/kv/kvgplm27s.so", "ODBCINST.INI");
    EXPECT_NE(slurp(file("odbcinst.ini")).find("Setup=/opt/kv/kvgplm27s.so"), std::string::npos);
}

// Two threads write to sections in different files at the same time. The installer's mode is one
// setting for the process, so if one thread's change of it reached the other's write, a key would
// end up in the wrong file.
TEST_F(SettingsTest, ConcurrentWritersStayInTheirOwnScope) {
    std::atomic<bool> go{false};
    auto writer = [&](const char *section, const char *prefix) {
        // Both threads wait here until they exist, so their writes overlap as much as possible.
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 40; ++i) {
            std::string key = std::string(prefix) + std::to_string(i);
            writeProfileString(section, key.c_str(), "v", "ODBC.INI");
        }
    };
    std::thread a(writer, "UserDsn", "U"), b(writer, "SysDsn", "S");
    go = true;
    a.join();
    b.join();
    std::string user = slurp(file("user-odbc.ini")), system = slurp(file("odbc.ini"));
    for (int i = 0; i < 40; ++i) {
        // The "=v" closes the number: without it, "U1" would also be found in "U10".
        std::string u = "U" + std::to_string(i) + "=v", s = "S" + std::to_string(i) + "=v";
        EXPECT_NE(user.find(u), std::string::npos) << u;
        EXPECT_EQ(system.find(u), std::string::npos) << u;
        EXPECT_NE(system.find(s), std::string::npos) << s;
        EXPECT_EQ(user.find(s), std::string::npos) << s;
    }
}

// Follows one settings file through creation, lookup, listing and the different kinds of deletion.
// CONTROL.INI and KVGPLM27.INI share the file but have separate keys, so the same section and name
// under one isn't seen under the other.
TEST_F(SettingsTest, OwnSettingsFileStandsInForRegistryKeys) {
    const std::string own = file("own/settings.ini");
    EXPECT_EQ(read("Colors", "Window", "CONTROL.INI"), "dflt"); // no file yet
    EXPECT_EQ(writeProfileString("Colors", "Window", "255 255 255", "CONTROL.INI"), 0);
    EXPECT_EQ(writeProfileString("Colors", "Text", "0 0 0", "CONTROL.INI"), 0);
    EXPECT_EQ(writeProfileString("Desktop", "Pattern", "none", "CONTROL.INI"), 0);
    EXPECT_EQ(writeProfileString("Settings", "Trace", "1", "KVGPLM27.INI"), 0);
    struct stat st;
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read("Colors", "Window", "CONTROL.INI"), "255 255 255");
    EXPECT_EQ(read("colors", "TEXT", "CONTROL.INI"), "0 0 0"); // keys match without case
    EXPECT_EQ(read("Settings", "Trace", "KVGPLM27.INI"), "1");
    EXPECT_EQ(read("Settings", "Trace", "CONTROL.INI"), "dflt"); // another key
    // The section header is made of the root, the mapped key and the section: "Control Panel\"
    // plus "Colors" under HKEY_CURRENT_USER.
    EXPECT_NE(slurp(own).find("[HKEY_CURRENT_USER\\Control Panel\\Colors]"), std::string::npos);

    char list[64];
    // A null key lists the names in the section, each with its own zero byte: 7 bytes for "Window"
    // and 5 for "Text" make 12. One more zero follows the list and isn't counted.
    size_t n = readProfileString("Colors", nullptr, "", list, sizeof list, "CONTROL.INI");
    EXPECT_EQ(std::string(list, n), std::string("Window\0Text\0", 12));
    EXPECT_EQ(list[n], 0);
    // A null section lists the section names under the mapped key in the same form, here 7 + 8 =
    // 15 bytes.
    n = readProfileString(nullptr, nullptr, "", list, sizeof list, "CONTROL.INI");
    EXPECT_EQ(std::string(list, n), std::string("Colors\0Desktop\0", 15));

    EXPECT_EQ(writeProfileString("Empty", "Only", "x", "CONTROL.INI"), 0);
    // Deleting the last value leaves a section without values. Listing it gives the default, as if
    // the section didn't exist.
    EXPECT_EQ(writeProfileString("Empty", "Only", nullptr, "CONTROL.INI"), 0);
    EXPECT_EQ(read("Empty", nullptr, "CONTROL.INI", "none"), "none"); // no values: the default

    // Empty value deletes the value; null key deletes the whole key with what lies below it.
    EXPECT_EQ(writeProfileString("Colors", "Text", "", "CONTROL.INI"), 0);
    EXPECT_EQ(read("Colors", "Text", "CONTROL.INI"), "dflt");
    EXPECT_EQ(read("Colors", "Window", "CONTROL.INI"), "255 255 255");
    // Creates a key below Desktop, so that the next deletion has something deeper to remove.
    EXPECT_EQ(writeProfileString("Desktop\\Sub", "Deep", "x", "CONTROL.INI"), 0);
    EXPECT_EQ(writeProfileString("Desktop", nullptr, nullptr, "CONTROL.INI"), 0);
    EXPECT_EQ(read("Desktop", "Pattern", "CONTROL.INI"), "dflt");
    EXPECT_EQ(read("Desktop\\Sub", "Deep", "CONTROL.INI"), "dflt");
    EXPECT_EQ(read("Colors", "Window", "CONTROL.INI"), "255 255 255");
    // Direct deletion takes the root, the mapped key and the section apart, and must leave
    // settings under other keys as they are.
    EXPECT_EQ(deleteRegistryTree(XU_HKEY_CURRENT_USER, "Control Panel\\", "Colors"), 0);
    EXPECT_EQ(read("Colors", "Window", "CONTROL.INI"), "dflt");
    EXPECT_EQ(read("Settings", "Trace", "KVGPLM27.INI"), "1");
}

TEST_F(SettingsTest, ListsCutToTheBufferEndWithTwoNuls) {
    writeProfileString("LongSectionName", "a", "1", "CONTROL.INI");
    writeProfileString("AnotherLongName", "b", "2", "CONTROL.INI");
    char list[10];
    // Filled with 'x' so that the two zeros at the end can't be left over from before.
    std::memset(list, 'x', sizeof list);
    // Two of the 10 bytes are kept for the closing zeros, so the first name is cut to 8 characters
    // and the second doesn't appear at all.
    EXPECT_EQ(readProfileString(nullptr, nullptr, "", list, sizeof list, "CONTROL.INI"), 8u);
    EXPECT_EQ(std::string(list, 8), "LongSect");
    EXPECT_EQ(list[8], 0);
    EXPECT_EQ(list[9], 0);
    char16_t wlist[10];
    EXPECT_EQ(readProfileStringW(nullptr, nullptr, u"", wlist, 10, u"CONTROL.INI"), 8u);
    EXPECT_EQ(std::u16string(wlist, 8), u"LongSect");
    EXPECT_EQ(wlist[8], 0);
    EXPECT_EQ(wlist[9], 0);
}

TEST_F(SettingsTest, PlainIniFilesAndUnreadableSettings) {
    const std::string ini = file("plain.ini");
    spit(ini, "; comment\n[Main]\n  Name = first value  \nOther=2\n\n[Next]\nName=second\n");
    // Spaces around the name and the value are dropped when reading, yet the line stays as it was
    // when other keys are written.
    EXPECT_EQ(read("Main", "Name", ini.c_str()), "first value");
    EXPECT_EQ(read("Next", "name", ini.c_str()), "second");
    EXPECT_EQ(writeProfileString("Main", "Added", "3", ini.c_str()), 1);
    EXPECT_EQ(writeProfileString("Main", "Other", nullptr, ini.c_str()), 1);
    EXPECT_EQ(writeProfileString("New", "Key", "v", ini.c_str()), 1);
    // Added went in after the last entry of Main, ahead of the blank line, and Other was then
    // removed. The comment and the spacing of Name survive, and the new section goes to the end of
    // the file.
    EXPECT_EQ(slurp(ini), "; comment\n[Main]\n  Name = first value  \nAdded=3\n\n[Next]\nName=second\n"
                          "[New]\nKey=v\n");
    EXPECT_EQ(writeProfileString("Next", nullptr, nullptr, ini.c_str()), 1);
    EXPECT_EQ(read("Next", "Name", ini.c_str()), "dflt");

    // A folder where a file should be, and a missing file, read as defaults and refuse writes.
    const std::string folder = file("folder.ini");
    ::mkdir(folder.c_str(), 0700);
    EXPECT_EQ(read("Main", "Name", folder.c_str()), "dflt");
    // For a plain file 0 means the write failed. The mapped name below reports its failure as 1.
    EXPECT_EQ(writeProfileString("Main", "Name", "x", folder.c_str()), 0);
    EXPECT_EQ(read("Main", "Name", file("missing.ini").c_str()), "dflt");
    // The changed variable takes effect at once, so the location is looked up again by later
    // calls. It is put back below, since other tests need the private file.
    setenv(XU_SETTINGS_FILE_ENV, folder.c_str(), 1);
    EXPECT_EQ(read("Colors", "Window", "CONTROL.INI"), "dflt");
    EXPECT_EQ(writeProfileString("Colors", "Window", "1", "CONTROL.INI"), 1);
    setenv(XU_SETTINGS_FILE_ENV, file("own/settings.ini").c_str(), 1);
    EXPECT_EQ(read(nullptr, nullptr, nullptr, nullptr), ""); // no file name at all
    // Room for the terminator alone: nothing is copied, the length is 0 and the buffer still ends
    // properly.
    char one[1];
    EXPECT_EQ(readProfileString("Main", "Name", "dflt", one, 1, ini.c_str()), 0u);
    EXPECT_EQ(one[0], 0);
    EXPECT_TRUE(messages().empty());
}

// Removes one source after another to show their order: the driver's own variable comes first,
// then XDG_CONFIG_HOME, and last the .config folder under HOME.
TEST_F(SettingsTest, SettingsFileLocation) {
    char path[512];
    ASSERT_EQ(settingsFilePath(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), file("own/settings.ini"));
    unsetenv(XU_SETTINGS_FILE_ENV);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ASSERT_EQ(settingsFilePath(path, sizeof path), 0);
    EXPECT_STREQ(path, "/cfg/kvgplm27/settings.ini");
    unsetenv("XDG_CONFIG_HOME");
    const char *home = getenv("HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    std::string saved = home ? home : "";
    setenv("HOME", "/home/someone", 1);
    ASSERT_EQ(settingsFilePath(path, sizeof path), 0);
    EXPECT_STREQ(path, "/home/someone/.config/kvgplm27/settings.ini");
    // A path that doesn't fit in the buffer is an error, not a cut path that would name another
    // file.
    EXPECT_EQ(settingsFilePath(path, 8), 1);
    if (home)
        setenv("HOME", saved.c_str(), 1);
    // Later tests use the private settings file through this variable, which was removed above.
    setenv(XU_SETTINGS_FILE_ENV, file("own/settings.ini").c_str(), 1);
}

} // namespace
