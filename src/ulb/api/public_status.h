// The library's status codes as the public interface numbers them.
#pragma once
#include "ulb.h"
#include "ulb/format/status.h"

// system_error tells a read that failed from an archive that ended.
int public_status(status_code status, int system_error);
