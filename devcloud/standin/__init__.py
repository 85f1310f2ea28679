"""The cloud service stand-in: shared state, codes and the service process."""
