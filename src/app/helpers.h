// Small text helpers shared by several subsystems: ASCII letter case, UTF-8 decoding,
// case-insensitive names, texts made fit for a log line, Base64, version and UUID texts.
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// "major.minor.patch", with "-pre<n>" appended when the fourth number n is above 0.
std::string VersionString();
// Same rule for an explicit four-part version (used by VersionString and its tests).
std::string VersionText(int major, int minor, int patch, int tweak);

// RFC 4648 Base64 without line breaks. The input ends at its first zero byte.
std::string Base64Encode(const std::string& input);
// Characters outside the alphabet and "=" count as 0; the result ends at its first zero byte.
std::string Base64Decode(const std::string& text);

// The URL (or host[:port] location) for log lines: a password in its user-info is
// replaced by "***", so "http://user:secret@host/x" becomes "http://user:***@host/x".
std::string UrlWithoutPassword(const std::string& url);

// A new time-ordered UUID (version 7 layout) as 36 lower-case characters 8-4-4-4-12.
std::string NewUuidText();

// ASCII letter case, for protocol words, URL schemes, file extensions and hexadecimal
// digits: only 'A'-'Z' change, every other byte (UTF-8 sequences included) stays as it
// is, whatever the process's locale. Names the user gives compare with NamesEqual.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// True when text ends with suffix; text may be the suffix alone.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

// The UTF-8 sequence that starts at text[at] (at < text.size()): its length, 1 to 4,
// with its code point in `codePoint`; 0 when the bytes there are not one whole
// shortest-form sequence of a code point up to U+10FFFF other than a surrogate (a
// continuation byte, a cut-off or overlong sequence, a lead byte C0, C1 or F5-FF).
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint);

// Case-insensitive comparison of UTF-8 names that also folds non-ASCII letters.
bool NamesEqual(const std::string& a, const std::string& b);
// Lower-case fold of a UTF-8 text (the key NamesEqual compares).
std::string FoldCase(const std::string& text);

// True when the text holds a control character (0x00-0x1F or 0x7F): such a text cannot
// travel as one line and must not name a file given on a command line.
bool HasControlCharacter(const std::string& text);

// Text from outside (a request, a file, a network answer) made fit for a log line: at
// most maxBytes of it, control characters as "?", and with asciiOnly every byte outside
// printable ASCII as "?" too (for texts that need not be UTF-8).
std::string LogSafe(std::string_view text, std::size_t maxBytes = std::string_view::npos, bool asciiOnly = false);

}  // namespace velmora
