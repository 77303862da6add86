#pragma once

// Counts the calls of operator new in a test binary that links keyclack_allocation_counter,
// which replaces operator new for the whole binary.
namespace keyclack::testing {

// Starts counting, and returns what one probe allocation counted: 1 shows that the counter
// sees allocations at all. The count then starts from 0.
long startCountingAllocations();

// Stops counting; returns the allocations since the start.
long stopCountingAllocations();

}  // namespace keyclack::testing
