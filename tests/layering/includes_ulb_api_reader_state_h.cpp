#include "ulb/api/reader_state.h"
