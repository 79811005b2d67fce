// The program's string table: user-visible texts looked up by their IDS_ identifier.
#pragma once

#include <string_view>

// The text of string \a id, or an empty string when the table has no such entry.
std::string_view StringTableText(int id);
