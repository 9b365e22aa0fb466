/* Console frames per current host frame, set once per frame by the game's frame-time function. */
float kelo_rate_scale = 1.0f;
