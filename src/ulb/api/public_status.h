// The library's status codes as the public interface numbers them.
#pragma once
#include "ulb.h"
#include "ulb/format/status.h"

#include "ulb/names/name_planner.h"

// ULB_NAMES_ as the planner numbers them.
NameRule name_rule_of(int rule);

// system_error tells a read that failed from an archive that ended.
int public_status(status_code status, int system_error);
