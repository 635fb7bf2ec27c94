// The classic extractor's own pattern rule, kept as it always matched (ulb_match is the
// library's shell patterns).
#pragma once

// 1 when name matches pattern ('?' one character, '*' a run up to the first occurrence of the
// character after it; letters compared without case), else 0.
int match_name(const char* name, const char* pattern);
