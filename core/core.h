// The engine core's shared records and services.
#pragma once
#include "core/err.h"
#include "core/hash.h"
#include "core/locks.h"
#include "core/quit.h"
#include "core/sjis.h"
#include "core/resfile.h"
#include "core/scramble.h"
#include "core/tree.h"
