#include "VerticalMeter.h"

VerticalMeter::VerticalMeter() = default;
VerticalMeter::~VerticalMeter() = default;
