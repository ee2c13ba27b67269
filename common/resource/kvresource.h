// Interface of the companion resource library kvgplm27R.so.
#pragma once

extern "C" {

// Kinds of resource held by the library.
enum KvResourceKind {
    KV_RES_MESSAGE = 1, // message texts by message number
    KV_RES_STRING = 2,  // string resources; string N is the SQLSTATE of internal error code N
    KV_RES_DIALOG = 3,  // dialog templates
};

// Returns the UTF-8 text of resource `id` of `kind`, or null when the library has none.
typedef const char *(*KvResourceLookupFn)(int kind, int id);
const char *kvResourceLookup(int kind, int id);
}
