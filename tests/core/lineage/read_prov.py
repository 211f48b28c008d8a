"""Reads a PROV-JSON document with the prov package (python3-prov) and prints what it found:
the bundles with the attributes of their declaring entities, then per bundle each kind of
element and relation, one sorted line per record. A document that the package cannot read
ends the script with an error."""
import sys

from prov.model import (ProvActivity, ProvAgent, ProvAssociation, ProvDerivation, ProvDocument, ProvEntity,
                        ProvGeneration, ProvUsage)


def attributes(record):
    return ", ".join(sorted(f"{k}={v}" for k, v in record.attributes))


def main(path):
    with open(path, encoding="utf-8") as f:
        doc = ProvDocument.deserialize(content=f.read(), format="json")
    for entity in doc.get_records(ProvEntity):
        print(f"document entity {entity.identifier}: {attributes(entity)}")
    for bundle in doc.bundles:
        print(f"bundle {bundle.identifier}")
        for cls in (ProvEntity, ProvActivity, ProvAgent):
            for record in sorted(bundle.get_records(cls), key=lambda r: str(r.identifier)):
                print(f"  {cls.__name__[4:].lower()} {record.identifier}: {attributes(record)}")
        for cls in (ProvUsage, ProvGeneration, ProvAssociation, ProvDerivation):
            lines = []
            for record in bundle.get_records(cls):
                formal = [str(v) for _, v in record.formal_attributes if v is not None]
                extra = [f"{k}={v}" for k, v in record.extra_attributes]
                lines.append(" ".join(formal + extra))
            for line in sorted(lines):
                print(f"  {cls.__name__[4:].lower()} {line}")


if __name__ == "__main__":
    main(sys.argv[1])
