#include "codec/lzw.h"
