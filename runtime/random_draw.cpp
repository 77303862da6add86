// The random draw; filled in with the drill.
