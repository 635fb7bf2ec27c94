// What a and d say when the library refuses a name, a source or the archive.
#pragma once
#include <string>

#include "ulb.h"

// The archiver's words for a refusal ("Entry Name Longer Than 14 Characters"), as it has always
// said them; nullptr for a status that is no refusal of this kind.
const char* refusal_text(int status);

// "ulba: 'FILE': Entry Name Longer Than 14 Characters", or with the system's reason where there
// is one ("ulba: cannot open 'FILE': No such file or directory"); the exit status 2.
void say_refusal(int status, const std::string& subject, int system_error);

// The writer's last failure, said as above.
void say_writer_failure(const ulb_writer* writer, const std::string& archive);
