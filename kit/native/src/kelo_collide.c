/* Whether the two pilots of split screen can crash into each other; read at each test start. */
int kelo_split_collide = 0;
