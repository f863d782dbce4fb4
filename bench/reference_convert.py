#!/usr/bin/env python3
"""The short csv script a user would otherwise write for this job, kept only as a yardstick
for start-up time: reads the IEEE list, converts the survey, adds the vendor.

usage: reference_convert.py OUI_LIST SURVEY OUTPUT
"""
import csv
import re
import sys

MAC = re.compile(r"[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}")
COLUMNS = ["MAC", "Vendor", "SSID", "AuthMode", "FirstSeen", "Channel", "Frequency", "RSSI",
           "CurrentLatitude", "CurrentLongitude", "AltitudeMeters", "Type"]
HEADER = ["MAC", "SSID", "AuthMode", "FirstSeen", "Channel", "Frequency", "RSSI", "CurrentLatitude",
          "CurrentLongitude", "AltitudeMeters", "AccuracyMeters", "RCOIs", "MfgrId", "Type"]

vendors = {}
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    for row in csv.DictReader(f):
        key = (row.get("Assignment") or "").strip().upper()
        if len(key) >= 6:
            vendors[key[:6]] = (row.get("Organization Name") or "").strip() or "Unknown"

with open(sys.argv[2], newline="", encoding="utf-8", errors="replace") as f:
    f.readline()
    f.readline()
    rows = [dict(zip(HEADER, r)) for r in csv.reader(f) if any(x.strip() for x in r)]

with open(sys.argv[3], "w", newline="", encoding="utf-8") as f:
    out = csv.writer(f, lineterminator="\r\n")
    out.writerow(COLUMNS)
    for r in rows:
        mac = r.get("MAC", "").strip()
        vendor = vendors.get(mac[:8].replace(":", "").replace("-", "").upper(), "") if MAC.fullmatch(mac) else ""
        out.writerow([mac, vendor] + [r.get(c, "").strip() for c in COLUMNS[2:]])
