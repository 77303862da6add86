// Start-up and termination.
