#include "ulba/output/messages.h"
