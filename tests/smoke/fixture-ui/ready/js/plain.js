// PLAIN-SCRIPT-MARKER: fetched by the probe to check type and query handling.
