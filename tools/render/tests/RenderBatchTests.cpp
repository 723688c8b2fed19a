#include "RenderTestHelpers.h"
