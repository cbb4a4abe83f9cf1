"""Time-outs for the Python peers, stretched as the test support code stretches its own."""
import os


def scaled(seconds):
    """A test-side time-out stretched by MT_TEST_TIME_SCALE (below 1 or not a number counts as 1)."""
    try:
        factor = float(os.environ.get("MT_TEST_TIME_SCALE", "1"))
    except ValueError:
        factor = 1.0
    return seconds * max(1.0, factor)
