/* A library that only tells which build it is; the loader's search-order
   checks copy the two builds into different folders under one name. */
int probe_id(void) { return PROBE_ID; }
