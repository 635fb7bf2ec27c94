// The small texts of the archiver's listings.
#pragma once
#include <cstdint>
#include <string>

// "stored", "pairs" or "lzw".
const char* method_name(unsigned method);

// "stored", "pairs" and "lzw" joined by '+', in method order; "-" for an entry without blocks.
std::string methods_text(unsigned methods);

// The saving of stored over size in whole percent, 100 - stored * 100 / size with the
// quotient rounded down, in 64-bit arithmetic; 0 for a size of 0; negative when the stored
// form is larger.
int64_t saved_percent(uint64_t stored, uint64_t size);

// "0x%08x".
std::string checksum_text(uint32_t checksum);

// "YYYY-MM-DD HH:MM:SS" of a stored DOS date and time, the fields as stored.
std::string modified_text(uint32_t date_time, char separator = ' ');
