"""Prints benchmark figures in one shape for every area.

A figure is a measured value beside its floor: the least the same work can
cost on this machine, measured in the same run. Samples come in pairs (one
measurement, one floor, taken one after the other), so the ratio is taken
pair by pair and holds when the machine's speed drifts during the run.
"""

import statistics


def _spread(values):
    """Median with the range around it, e.g. '412 (398-430)'."""
    return statistics.median(values), min(values), max(values)


def _fmt(value, unit):
    if unit in ("ms", "µs"):
        return f"{value:.1f} {unit}"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "bytes":
        return f"{value:,.0f} bytes"
    if unit == "s":
        return f"{value:.2f} s"
    return f"{value:g} {unit}".strip()


def heading(text):
    print()
    print(text)
    print("-" * len(text))


def figure(name, unit, samples, floor_samples, floor_label, target=None, limit=None):
    """One figure: median and range of the samples, of the floor, and of the
    ratio taken pair by pair. Both lists must have the same length. A target
    (the most the ratio should be) or a limit (what the measured value should
    stay under, in its unit) is shown beside it, never judged."""
    if len(samples) != len(floor_samples) or not samples:
        raise ValueError(f"{name}: {len(samples)} samples against {len(floor_samples)} floor samples")
    ratios = [s / f if f else float("inf") for s, f in zip(samples, floor_samples)]
    med, low, high = _spread(samples)
    fmed, flow, fhigh = _spread(floor_samples)
    rmed, rlow, rhigh = _spread(ratios)
    print(f"{name}")
    print(f"    measured  {_fmt(med, unit):>16}   range {_fmt(low, unit)} .. {_fmt(high, unit)}")
    print(f"    floor     {_fmt(fmed, unit):>16}   range {_fmt(flow, unit)} .. {_fmt(fhigh, unit)}   ({floor_label})")
    print(f"    ratio     {rmed:>16.2f}   range {rlow:.2f} .. {rhigh:.2f}   over {len(samples)} runs")
    if target is not None:
        print(f"    target    {'at most ' + format(target, '.2f'):>16}   (ratio to the floor)")
    if limit is not None:
        print(f"    target    {'under ' + _fmt(limit, unit):>16}   (the measured value)")


def note(text):
    print(f"    {text}")
