// Connects and holds its slot, but never creates a robot: it must not be
// credited with the other slot's result.
connectToArena();
