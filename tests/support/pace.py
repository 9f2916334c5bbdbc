"""How long a test's wait may take on this machine as it is now."""

import os


def for_load(seconds):
    """`seconds` stretched by how far the machine's load exceeds its processors: a step that
    should end within them waits its turn on a busy machine."""
    return seconds * max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1))
