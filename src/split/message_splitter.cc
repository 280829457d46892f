// placeholder
#include "split/message_splitter.h"
