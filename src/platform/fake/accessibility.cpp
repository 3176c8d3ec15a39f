#include "platform/fake/accessibility.h"
