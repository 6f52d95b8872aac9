"""The benchmark harness: runs the programs and their peers and prints one table."""
