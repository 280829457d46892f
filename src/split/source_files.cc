// placeholder
#include "split/source_files.h"
