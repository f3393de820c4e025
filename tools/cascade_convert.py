#!/usr/bin/env python3
"""Turns a trained Haar cascade (number lists as element text) into the image
library's cascade file, where every number list is carried in attributes.

    cascade_convert.py <trained.xml> <out.xml>

Keeps the licence comment and exactly the elements the detector reads; checks
the counts so a damaged input fails the build instead of the detector."""
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape


def fail(msg):
    sys.exit("cascade_convert: " + msg)


def numbers(el, what):
    if el is None or el.text is None:
        fail("missing " + what)
    v = el.text.split()
    for s in v:
        try:
            float(s)
        except ValueError:
            fail("%s holds %r" % (what, s))
    return v


def attrs(values):
    return " ".join('v%d="%s"' % (i, s) for i, s in enumerate(values))


def text(el, name):
    c = el.find(name)
    if c is None or c.text is None:
        fail("missing " + name)
    return c.text.strip()


def convert(src):
    raw = open(src, encoding="utf-8").read()
    comments = []
    start = raw.find("<!--")
    if 0 <= start < raw.find("<opencv_storage"):
        comments.append(raw[start:raw.index("-->", start) + 3])
    root = ET.fromstring(raw)
    cascade = root.find("cascade")
    if root.tag != "opencv_storage" or cascade is None or cascade.get("type_id") != "opencv-cascade-classifier":
        fail("not a cascade")
    if text(cascade, "stageType") != "BOOST" or text(cascade, "featureType") != "HAAR":
        fail("not a boosted Haar cascade")
    height, width, stage_num = (int(text(cascade, n)) for n in ("height", "width", "stageNum"))
    out = ['<?xml version="1.0"?>'] + comments
    out.append('<opencv_storage>\n<cascade type_id="opencv-cascade-classifier">')
    out.append("<stageType>BOOST</stageType>\n<featureType>HAAR</featureType>")
    out.append("<height>%d</height>\n<width>%d</width>\n<stageNum>%d</stageNum>" % (height, width, stage_num))
    stages = cascade.find("stages").findall("_")
    if len(stages) != stage_num:
        fail("%d stages, stageNum %d" % (len(stages), stage_num))
    out.append("<stages>")
    used = 0
    for st in stages:
        weak = st.find("weakClassifiers").findall("_")
        mwc = st.find("maxWeakCount")
        if mwc is not None and int(mwc.text) != len(weak):
            fail("stage with %d weak classifiers, maxWeakCount %s" % (len(weak), mwc.text.strip()))
        out.append("<_><stageThreshold>%s</stageThreshold><weakClassifiers>" % text(st, "stageThreshold"))
        for w in weak:
            nodes = numbers(w.find("internalNodes"), "internalNodes")
            leaves = numbers(w.find("leafValues"), "leafValues")
            if len(nodes) % 4 or len(leaves) != len(nodes) // 4 + 1:
                fail("weak classifier with %d node values and %d leaves" % (len(nodes), len(leaves)))
            used = max([used] + [int(nodes[i + 2]) + 1 for i in range(0, len(nodes), 4)])
            out.append('<_><internalNodes %s/><leafValues %s/></_>' % (attrs(nodes), attrs(leaves)))
        out.append("</weakClassifiers></_>")
    out.append("</stages>\n<features>")
    features = cascade.find("features").findall("_")
    if used > len(features):
        fail("feature %d used, %d present" % (used - 1, len(features)))
    for f in features:
        rects = f.find("rects").findall("_")
        parts = []
        for r in rects:
            v = numbers(r, "rects")
            if len(v) != 5:
                fail("rectangle with %d values" % len(v))
            parts.append("<_ %s/>" % attrs(v))
        tilted = f.find("tilted")
        mark = "<tilted/>" if tilted is not None and tilted.text and int(tilted.text) else ""
        out.append("<_><rects>%s</rects>%s</_>" % ("".join(parts), mark))
    out.append("</features>\n</cascade>\n</opencv_storage>\n")
    return "\n".join(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        fail("usage: cascade_convert.py <trained.xml> <out.xml>")
    result = convert(sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(result)
