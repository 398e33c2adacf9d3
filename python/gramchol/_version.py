"""The package version; the project version in the root CMakeLists.txt."""

__version__ = "0.1.0"
