// Placeholder for libraries that have no sources yet.
