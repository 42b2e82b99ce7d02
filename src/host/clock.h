// The process clock behind Date.now and every timer due time: seconds since
// the global object was created, in whole 10-microsecond units.
#pragma once

void startClock();
double elapsedSeconds();
