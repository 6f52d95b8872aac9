// The unit a folder's precompiled test header is built with; it has no code of its own.
