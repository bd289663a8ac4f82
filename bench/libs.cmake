# Libraries of each benchmark program: target_link_libraries(<name>_bench PRIVATE ...)
