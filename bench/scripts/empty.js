// Start-up: nothing to run, so the time is the client's own start and exit.
quit();
