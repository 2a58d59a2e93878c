#pragma once
#include "base/testsupport/QtTestApplication.h"
