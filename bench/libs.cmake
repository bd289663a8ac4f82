# Libraries of each benchmark program: target_link_libraries(<name>_bench PRIVATE ...)
target_link_libraries(link_bench PRIVATE isp_link)
