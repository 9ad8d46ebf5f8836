// The report's formatting helper: strfmt and its kin live in the lowest layer, so that every
// layer formats the same way.
#pragma once
#include "common/base/strfmt.h"
