// What the Windows side of the layer shares: paths given as UTF-8 bytes made
// into the system's wide form, and the system's error codes as texts and as
// errno values.
#pragma once
#include <windows.h>

#include <string>

// The UTF-16 form of path (UTF-8 bytes, '/' or '\\' between components), made
// absolute and prefixed with "\\?\" (or "\\?\UNC\" for a share), so that no
// length limit but the system's own applies. "" is the root of the current
// drive, a drive alone ("C:") its root.
std::wstring system_path(const char* path);
// UTF-8 bytes as UTF-16 text.
std::wstring wide_of(const char* text);
// folder and name joined by one separator.
std::wstring path_join(const std::wstring& folder, const wchar_t* name);
// MoveFileExW of from over to (MOVEFILE_REPLACE_EXISTING and flags), tried
// again for a moment while another program (a scanner, an indexer) has to
// open: the system replaces no file in use.
bool move_over(const std::wstring& from, const std::wstring& to, DWORD flags);
// UTF-16 text as UTF-8 bytes.
std::string utf8_of_wide(const wchar_t* text, size_t units);
// The system's words for an error code, without the closing line end.
std::string system_error_text(DWORD code);
// The errno value that names the same fault as an error code (EIO when none
// does).
int errno_of(DWORD code);
