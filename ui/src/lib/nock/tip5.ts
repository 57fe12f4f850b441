// The Tip5 permutation and the chain's two sponge modes. The state holds
// field elements in Montgomery form (x·2^64 mod p).
import { P, add, fromMontgomery, toMontgomery } from './field';

export type Digest = readonly [bigint, bigint, bigint, bigint, bigint];

const STATE_SIZE = 16;
const RATE = 10;
const ROUNDS = 7;

/** Byte lookup of the split-and-lookup S-box: T[x] = ((x + 1)^3 − 1) mod 257. */
const LOOKUP: readonly number[] = Array.from({ length: 256 }, (_, x) => ((x + 1) ** 3 - 1) % 257);

/** First column of the circulant linear layer. */
const MDS_COLUMN: readonly number[] = [
  61402, 1108, 28750, 33823, 7454, 43244, 53865, 12034,
  56951, 27521, 41351, 40901, 12021, 59689, 26798, 17845,
];

/** The published round constants (field values), sixteen per round. */
const ROUND_CONSTANTS: readonly bigint[] = [
  1332676891236936200n, 16607633045354064669n, 12746538998793080786n, 15240351333789289931n,
  10333439796058208418n, 986873372968378050n, 153505017314310505n, 703086547770691416n,
  8522628845961587962n, 1727254290898686320n, 199492491401196126n, 2969174933639985366n,
  1607536590362293391n, 16971515075282501568n, 15401316942841283351n, 14178982151025681389n,
  2916963588744282587n, 5474267501391258599n, 5350367839445462659n, 7436373192934779388n,
  12563531800071493891n, 12265318129758141428n, 6524649031155262053n, 1388069597090660214n,
  3049665785814990091n, 5225141380721656276n, 10399487208361035835n, 6576713996114457203n,
  12913805829885867278n, 10299910245954679423n, 12980779960345402499n, 593670858850716490n,
  12184128243723146967n, 1315341360419235257n, 9107195871057030023n, 4354141752578294067n,
  8824457881527486794n, 14811586928506712910n, 7768837314956434138n, 2807636171572954860n,
  9487703495117094125n, 13452575580428891895n, 14689488045617615844n, 16144091782672017853n,
  15471922440568867245n, 17295382518415944107n, 15054306047726632486n, 5708955503115886019n,
  9596017237020520842n, 16520851172964236909n, 8513472793890943175n, 8503326067026609602n,
  9402483918549940854n, 8614816312698982446n, 7744830563717871780n, 14419404818700162041n,
  8090742384565069824n, 15547662568163517559n, 17314710073626307254n, 10008393716631058961n,
  14480243402290327574n, 13569194973291808551n, 10573516815088946209n, 15120483436559336219n,
  3515151310595301563n, 1095382462248757907n, 5323307938514209350n, 14204542692543834582n,
  12448773944668684656n, 13967843398310696452n, 14838288394107326806n, 13718313940616442191n,
  15032565440414177483n, 13769903572116157488n, 17074377440395071208n, 16931086385239297738n,
  8723550055169003617n, 590842605971518043n, 16642348030861036090n, 10708719298241282592n,
  12766914315707517909n, 11780889552403245587n, 113183285481780712n, 9019899125655375514n,
  3300264967390964820n, 12802381622653377935n, 891063765000023873n, 15939045541699412539n,
  3240223189948727743n, 4087221142360949772n, 10980466041788253952n, 18199914337033135244n,
  7168108392363190150n, 16860278046098150740n, 13088202265571714855n, 4712275036097525581n,
  16338034078141228133n, 1455012125527134274n, 5024057780895012002n, 9289161311673217186n,
  9401110072402537104n, 11919498251456187748n, 4173156070774045271n, 15647643457869530627n,
  15642078237964257476n, 1405048341078324037n, 3059193199283698832n, 1605012781983592984n,
  7134876918849821827n, 5796994175286958720n, 7251651436095127661n, 4565856221886323991n,
];

// The state is in Montgomery form, so each constant is added in that form too.
const ROUND_CONSTANTS_MONTGOMERY: readonly bigint[] = ROUND_CONSTANTS.map(toMontgomery);

const LOW_32 = 0xffffffffn;

/** Replaces each byte of a 32-bit number through the lookup table. */
function lookup32(half: number): number {
  let out = 0;
  for (let byte = 3; byte >= 0; byte--) out = out * 256 + LOOKUP[Math.floor(half / 2 ** (8 * byte)) % 256];
  return out;
}

function splitAndLookup(word: bigint): bigint {
  const high = lookup32(Number(word >> 32n));
  const low = lookup32(Number(word & LOW_32));
  return (BigInt(high) << 32n) | BigInt(low);
}

function seventhPower(x: bigint): bigint {
  const x2 = (x * x) % P;
  const x4 = (x2 * x2) % P;
  return (((x4 * x2) % P) * x) % P;
}

/** The Tip5 permutation, in place, on sixteen stored (Montgomery-form) words. */
export function permute(state: bigint[]): void {
  if (state.length !== STATE_SIZE) throw new Error('Tip5 state must have 16 elements');
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < 4; i++) state[i] = splitAndLookup(state[i]);
    for (let i = 4; i < STATE_SIZE; i++) state[i] = seventhPower(state[i]);

    // s'[r] = Σ C[(r − k) mod 16]·s[k] mod p. The words are split into 32-bit halves so the
    // sums stay exact in ordinary numbers (16 · 2^16 · 2^32 < 2^53).
    const low = state.map((w) => Number(w & LOW_32));
    const high = state.map((w) => Number(w >> 32n));
    const mixed: bigint[] = [];
    for (let r = 0; r < STATE_SIZE; r++) {
      let sumLow = 0;
      let sumHigh = 0;
      for (let k = 0; k < STATE_SIZE; k++) {
        const c = MDS_COLUMN[(r - k + STATE_SIZE) % STATE_SIZE];
        sumLow += c * low[k];
        sumHigh += c * high[k];
      }
      mixed.push(((BigInt(sumHigh) << 32n) + BigInt(sumLow)) % P);
    }

    for (let i = 0; i < STATE_SIZE; i++) state[i] = add(mixed[i], ROUND_CONSTANTS_MONTGOMERY[16 * round + i]);
  }
}

function squeeze(state: readonly bigint[]): Digest {
  return [
    fromMontgomery(state[0]),
    fromMontgomery(state[1]),
    fromMontgomery(state[2]),
    fromMontgomery(state[3]),
    fromMontgomery(state[4]),
  ];
}

/** Variable-length sponge: pad with 1 then 0s to a multiple of ten, absorb ten at a time. */
export function hashVarlen(input: readonly bigint[]): Digest {
  const padded = [...input, 1n];
  while (padded.length % RATE !== 0) padded.push(0n);
  const state: bigint[] = new Array<bigint>(STATE_SIZE).fill(0n);
  for (let start = 0; start < padded.length; start += RATE) {
    for (let i = 0; i < RATE; i++) state[i] = toMontgomery(padded[start + i]);
    permute(state);
  }
  return squeeze(state);
}

/** Fixed-length sponge: exactly ten elements, capacity set to one (in Montgomery form). */
export function hash10(input: readonly bigint[]): Digest {
  if (input.length !== RATE) throw new Error('hash_10 needs exactly ten elements');
  const state: bigint[] = [...input.map(toMontgomery), ...new Array<bigint>(STATE_SIZE - RATE).fill(toMontgomery(1n))];
  permute(state);
  return squeeze(state);
}

export function hashTenCell(a: Digest, b: Digest): Digest {
  return hash10([...a, ...b]);
}
