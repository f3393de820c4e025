#!/usr/bin/python3
"""Checks an OFD package with nothing but zipfile and ElementTree, and prints
the TextCode texts of every page ("page <n>: <text>" per text object).

Checked: every DocRoot of OFD.xml and every page of Document.xml exists; every
ResourceID and Font of a Content.xml is declared in DocumentRes.xml or
PublicRes.xml, and its MediaFile or FontFile exists; IDs are unique and below
MaxUnitID; the text of a page lies above its image (a text layer follows the
image's layer); PhysicalBox is the largest page in mm. Exit status 0 when all
holds, 1 with the faults on standard error."""
import posixpath
import sys
import xml.etree.ElementTree as ET
import zipfile

NS = {"ofd": "http://www.ofdspec.org/2016"}


def q(tag):
    return "{%s}%s" % (NS["ofd"], tag)


def resolve(base, loc):
    """A location inside the package: absolute from the root, else from base."""
    path = loc[1:] if loc.startswith("/") else posixpath.join(base, loc)
    return posixpath.normpath(path)


def box(text):
    v = [float(x) for x in text.split()]
    return v if len(v) == 4 else None


def main(path):
    faults = []
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        root = ET.fromstring(z.read("OFD.xml"))
        for body in root.findall("ofd:DocBody", NS):
            doc_root = body.findtext("ofd:DocRoot", "", NS)
            if doc_root not in names:
                faults.append("DocRoot %s missing" % doc_root)
                continue
            folder = posixpath.dirname(doc_root)
            doc = ET.fromstring(z.read(doc_root))
            common = doc.find("ofd:CommonData", NS)
            max_id = int(common.findtext("ofd:MaxUnitID", "0", NS))
            ids = []
            declared = {}
            for part in ("ofd:DocumentRes", "ofd:PublicRes"):
                loc = common.findtext(part, "", NS)
                res_path = resolve(folder, loc)
                if res_path not in names:
                    faults.append("%s %s missing" % (part, res_path))
                    continue
                res = ET.fromstring(z.read(res_path))
                base = resolve(folder, res.get("BaseLoc", ""))
                for item in res.iter():
                    if item.tag not in (q("MultiMedia"), q("Font")):
                        continue
                    ids.append(int(item.get("ID")))
                    file = item.findtext("ofd:MediaFile", None, NS) or item.findtext("ofd:FontFile", None, NS)
                    if file is not None and posixpath.join(base, file) not in names:
                        faults.append("resource file %s missing" % posixpath.join(base, file))
                    declared[int(item.get("ID"))] = item.tag
            physical = box(common.find("ofd:PageArea/ofd:PhysicalBox", NS).text)
            widest = [0.0, 0.0]
            for n, page in enumerate(doc.findall("ofd:Pages/ofd:Page", NS), 1):
                ids.append(int(page.get("ID")))
                content_path = resolve(folder, page.get("BaseLoc"))
                if content_path not in names:
                    faults.append("page %s missing" % content_path)
                    continue
                content = ET.fromstring(z.read(content_path))
                area = box(content.findtext("ofd:Area/ofd:PhysicalBox", "", NS))
                if area:
                    widest = [max(widest[0], area[2]), max(widest[1], area[3])]
                image_layer = text_layer = None
                for i, layer in enumerate(content.findall("ofd:Content/ofd:Layer", NS)):
                    ids.append(int(layer.get("ID")))
                    for obj in layer:
                        ids.append(int(obj.get("ID")))
                        ref = obj.get("ResourceID") if obj.tag == q("ImageObject") else obj.get("Font")
                        if ref is not None and int(ref) not in declared:
                            faults.append("page %d: resource %s not declared" % (n, ref))
                        if obj.tag == q("ImageObject"):
                            image_layer = i if image_layer is None else image_layer
                        elif obj.tag == q("TextObject"):
                            text_layer = i
                            for code in obj.findall("ofd:TextCode", NS):
                                print("page %d: %s" % (n, code.text or ""))
                if text_layer is not None and image_layer is not None and text_layer < image_layer:
                    faults.append("page %d: text lies under its image" % n)
            if len(ids) != len(set(ids)):
                faults.append("IDs not unique")
            if ids and max(ids) >= max_id:
                faults.append("ID %d not below MaxUnitID %d" % (max(ids), max_id))
            if physical and (abs(physical[2] - widest[0]) > 1e-3 or abs(physical[3] - widest[1]) > 1e-3):
                faults.append("PhysicalBox %s is not the largest page %s" % (physical, widest))
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
