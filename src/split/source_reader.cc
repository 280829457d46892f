// placeholder
#include "split/source_reader.h"
