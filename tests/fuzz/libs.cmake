# Libraries of each fuzz target: target_link_libraries(<name>_fuzz PRIVATE ...)
