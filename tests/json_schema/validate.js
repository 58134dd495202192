"use strict";
// Validates quorvex-cli's JSON documents against their schemas (JSON Schema draft 2020-12).
//
// Usage: node validate.js SCHEMA_DIR DOCUMENT_FILE...
// A document names its schema itself ("schema": "quorvex.<report>/1"), which is looked up as
// SCHEMA_DIR/<report>.schema.json. Every file must hold exactly one document and a line feed.

const fs = require("fs");
const path = require("path");
const Ajv2020 = require("ajv/dist/2020");

const [schemaDir, ...files] = process.argv.slice(2);
if (!schemaDir || files.length === 0) {
  console.error("usage: node validate.js SCHEMA_DIR DOCUMENT_FILE...");
  process.exit(2);
}

const ajv = new Ajv2020({ strict: true, allErrors: true });
// Every schema is known before any is compiled: a document's schema may use another's
// definitions (an order of "order" is the order of "orders").
const ids = new Map();
for (const name of fs.readdirSync(schemaDir).filter((n) => n.endsWith(".schema.json"))) {
  const schema = JSON.parse(fs.readFileSync(path.join(schemaDir, name), "utf8"));
  ajv.addSchema(schema);
  ids.set(name.slice(0, -".schema.json".length), schema.$id);
}
function validatorFor(report) {
  const id = ids.get(report);
  if (id === undefined) {
    throw new Error(`no schema for ${report} in ${schemaDir}`);
  }
  return ajv.getSchema(id);
}

let failed = 0;
for (const file of files) {
  const text = fs.readFileSync(file, "utf8");
  const problems = [];
  if (!text.endsWith("\n") || text.indexOf("\n") !== text.length - 1) {
    problems.push("not one line ending in a line feed");
  }
  let document;
  try {
    document = JSON.parse(text);
  } catch (error) {
    problems.push(`not JSON: ${error.message}`);
  }
  if (document !== undefined) {
    const match = /^quorvex\.([a-z]+)\/1$/.exec(document && document.schema);
    if (!match) {
      problems.push(`unknown schema ${JSON.stringify(document && document.schema)}`);
    } else {
      const validate = validatorFor(match[1]);
      if (!validate(document)) {
        problems.push(ajv.errorsText(validate.errors, { separator: "; " }));
      }
    }
  }
  if (problems.length > 0) {
    failed += 1;
    console.error(`FAIL ${file}: ${problems.join("; ")}`);
  } else {
    console.log(`ok ${file}`);
  }
}
process.exit(failed === 0 ? 0 : 1);
