// Points at which tests make the file identity code fail on purpose, to reach failure paths
// that real systems hardly ever take. Thread-safe; disarmed unless a test arms it.
#pragma once

namespace mirovane::fileid::faults {

enum class Point { MapWindow, CreateEvent, StartThread, kCount };

// The nth next pass through point fails (1 = the very next one); 0 disarms it.
void armForTesting(Point point, int nth);
void disarmAllForTesting();
// Called at the point: true when this pass is to fail.
bool hit(Point point);

}  // namespace mirovane::fileid::faults
