// Scratch folders and file reading for the packet-log tests.
#pragma once

#include "securitytest.h"

#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Gives a test its own directory under /tmp and deletes it with its content on destruction;
// names() lists the files found there and slurp reads one back whole.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char name[] = "/tmp/kvlogXXXXXX";
        path = mkdtemp(name);
    }
    ~ScratchFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string path;
};

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
