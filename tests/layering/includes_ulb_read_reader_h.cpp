#include "ulb/read/reader.h"
