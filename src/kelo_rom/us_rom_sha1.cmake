# Writes OUT, the definition of kelo_rom::US_ROM_SHA1, with the SHA-1 of the file ROM.
file(SHA1 ${ROM} digest)
file(WRITE ${OUT} "#include \"kelo_rom/rom.h\"\nconst char* const kelo_rom::US_ROM_SHA1 = \"${digest}\";\n")
