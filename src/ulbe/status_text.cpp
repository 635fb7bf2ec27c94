#include "ulbe/status_text.h"

#include "ulbe/status_messages.h"

#include "ulbe/console.h"
#include "front/platform/process.h"

void exit_with_status(status_code status) {
    if (status != STATUS_OK) {
        console_write("\n  ERROR: ");
        if (const char* message = status_message(status)) console_write(message);
        console_write("\n");
    }
    // The parent sees the low 8 bits of the code.
    platform_exit(status & 0xFF);
}
