// Drives Node's PAC stack for the client tests and prints what it did, one
// line per fact, so that the calling test can check every step.
//
//   node pac_client.js fetch PAC-URL TARGET-URL
//     Fetches TARGET-URL through PacProxyAgent, which loads the PAC file from
//     PAC-URL. Prints one line per proxy event, in the order they came:
//     "failed ENTRY CODE" for an entry that could not be used, "used ENTRY"
//     for the one that carried the request; then "status CODE" and
//     "body TEXT" (TEXT as a JSON string).
//   node pac_client.js resolve PAC-FILE TARGET-URL
//     Prints "result TEXT" (TEXT as a JSON string): what FindProxyForURL in
//     PAC-FILE returns for TARGET-URL, run by pac-resolver in QuickJS as
//     PacProxyAgent runs it.
//
// Exits with 1 and a message on standard error when anything goes wrong, and
// with 2 when it has not finished within its time bound.
'use strict';

const fs = require('fs');
const http = require('http');
const { PacProxyAgent } = require('pac-proxy-agent');
const { createPacResolver } = require('pac-resolver');
const { getQuickJS } = require('@tootallnate/quickjs-emscripten');

const BOUND_MILLISECONDS = 30000;

function fetchThroughAgent(pacUrl, targetUrl) {
  return new Promise((resolve, reject) => {
    const agent = new PacProxyAgent('pac+' + pacUrl);
    // IPv4 names only: the test servers listen on 127.0.0.1, and a DIRECT
    // connection to "localhost" must not try ::1 first.
    const request = http.get(targetUrl, { agent, family: 4 }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        console.log('status ' + response.statusCode);
        console.log('body ' + JSON.stringify(Buffer.concat(chunks).toString('utf8')));
        resolve();
      });
      response.on('error', reject);
    });
    request.on('proxy', ({ proxy, error }) => {
      console.log(error ? 'failed ' + proxy + ' ' + (error.code || error.message) : 'used ' + proxy);
    });
    request.on('error', reject);
  });
}

async function resolveFromFile(pacFile, targetUrl) {
  const script = fs.readFileSync(pacFile, 'utf8');
  const findProxyForUrl = createPacResolver(await getQuickJS(), script, { filename: pacFile });
  console.log('result ' + JSON.stringify(await findProxyForUrl(targetUrl)));
}

async function main(words) {
  const [command, source, targetUrl] = words;
  if (words.length !== 3) throw new Error('usage: pac_client.js fetch|resolve PAC TARGET-URL');
  if (command === 'fetch') return fetchThroughAgent(source, targetUrl);
  if (command === 'resolve') return resolveFromFile(source, targetUrl);
  throw new Error('unknown command ' + command);
}

const bound = setTimeout(() => {
  console.error('pac_client.js: not finished within ' + BOUND_MILLISECONDS + ' ms');
  process.exit(2);
}, BOUND_MILLISECONDS);

main(process.argv.slice(2)).then(
  () => clearTimeout(bound),
  (error) => {
    console.error('pac_client.js: ' + (error.stack || error));
    process.exit(1);
  });
