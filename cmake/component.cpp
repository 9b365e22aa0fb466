// Every component library starts from this file so that one whose areas add no sources yet still builds.
