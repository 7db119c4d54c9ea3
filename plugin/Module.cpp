// The effect module's own translation unit; the entry points live in the host library linked in whole.
