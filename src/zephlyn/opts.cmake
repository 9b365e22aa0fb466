# Option readers and value parsers, and the table of environment variables (pure logic).
kelo_sources(zephlyn_pure opts.cpp env.cpp)
