"""Draws compare.py's ratios (Orvex time / Dovecot time, lower is better) as
horizontal bars, one panel per table, against lines at 0.5 and 0.8: a bar
past its line is a row to look at (0.5 against Dovecot on mbox, 0.8 against
Dovecot on Maildir)."""

import os
import sys

INSTALL = ("--plot needs matplotlib: scripts/install-deps bench"
           " (or apt-get install python3-matplotlib)")
DEBIAN_PYTHON = "/usr/bin/python3"

COLOURS = {"Orvex/mbox": "#3b6ea5", "Orvex/Maildir": "#d08c2b"}


def missing():
    """None when matplotlib can be imported, else how to install it."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        if os.path.isdir("/usr/lib/python3/dist-packages/matplotlib") \
                and os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON):
            return ("--plot needs matplotlib: Debian's python3-matplotlib is installed for %s,"
                    " not for %s; run %s bench/compare.py ..."
                    % (DEBIAN_PYTHON, sys.executable, DEBIAN_PYTHON))
        return INSTALL
    return None


def draw(path, charts):
    """charts: [(title, [(row name, {ratio label: value})])]."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    charts = [(title, [(name, values) for name, values in rows if values]) for title, rows in charts]
    charts = [(title, rows) for title, rows in charts if rows]
    if not charts:
        print("no ratios to draw")
        return
    heights = [max(1.5, 0.32 * len(rows) * 2 + 1.0) for _, rows in charts]
    figure, axes = plt.subplots(len(charts), 1, figsize=(12, sum(heights)),
                                gridspec_kw={"height_ratios": heights}, squeeze=False)
    for axis, (title, rows) in zip(axes[:, 0], charts):
        labels = [label for label in COLOURS if any(label in values for _, values in rows)]
        bar = 0.8 / max(1, len(labels))
        positions = range(len(rows))
        for index, label in enumerate(labels):
            axis.barh([p + index * bar for p in positions],
                      [values.get(label, 0) for _, values in rows],
                      height=bar, color=COLOURS[label], label=label)
        axis.set_yticks([p + bar * (len(labels) - 1) / 2 for p in positions])
        axis.set_yticklabels([name[:80] for name, _ in rows], fontsize=7)
        axis.invert_yaxis()
        axis.axvline(0.5, color=COLOURS["Orvex/mbox"], linestyle="--", linewidth=1)
        axis.axvline(0.8, color=COLOURS["Orvex/Maildir"], linestyle="--", linewidth=1)
        axis.axvline(1.0, color="grey", linewidth=0.6)
        axis.set_xscale("log")
        axis.set_title(title, fontsize=8)
        axis.legend(fontsize=7, loc="lower right")
        axis.set_xlabel("Orvex time / Dovecot time (log scale; lines at 0.5 and 0.8)", fontsize=7)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)
