#pragma once

#include "common/background.h"
