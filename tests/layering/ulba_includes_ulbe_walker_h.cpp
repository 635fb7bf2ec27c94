#include "ulbe/walker.h"
