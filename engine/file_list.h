// The file-list source: entries read from a KFL file list (CSV with the
// header "Filename,Size,Date Modified,Date Created,Attributes", sizes and
// file times in decimal, empty for no value), as kq -export-kfl writes it.
#pragma once
#include <string>
#include <string_view>

#include "engine/index.h"

// Parses the bytes of a file list into a part (see engine/index_build.h)
// whose entries carry list_name as their file list file name. Rows without
// a name are left out.
Index parse_file_list(std::string_view bytes, std::u16string_view list_name);

// Reads the file list at path (absolute, bytes) into a part; that path is
// the file list file name of its entries. False, with a reason in *error, when the file
// cannot be read.
bool read_file_list(const std::string& path, Index* part, std::string* error);
